/* string_search: repeated overlapping searches with memmem (small: R = 1). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    enum { nh = 100000 };
    int rounds = argc > 1 ? 1 : 500;
    static const char* needles[] = {"abcd", "dcba", "aaaa", "cab", "bbbbbb", "abcdabcd",
                                    "dacbdacb", "ddcc", "e", "acbdacbdacbd"};
    char* h = malloc(nh);
    if (!h) return 1;
    unsigned x = 12345;
    for (int i = 0; i < nh; i++) {
        x = (x * 1101 + 4567) % 65536;
        h[i] = (char)(97 + x / 16384);
    }
    long hits = 0, psum = 0;
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 10; k++) {
            const char* nd = needles[k];
            size_t nl = strlen(nd);
            const char* f = memmem(h, nh, nd, nl);
            while (f) {
                long p = f - h + 1;
                hits++;
                psum = (psum + p) % 1000003;
                f = memmem(h + p, nh - (size_t)p, nd, nl);
            }
        }
    }
    printf("string_search hits=%ld psum=%ld\n", hits, psum);
    free(h);
    return 0;
}
