/* string_build: one-character appends into a growing buffer, then substrings
   (small: R = 2). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    int l = 10000, rounds = argc > 1 ? 2 : 400;
    long total = 0;
    size_t cap = 16, len = 0;
    char* s = malloc(cap);
    char t[10];
    if (!s) return 1;
    for (int r = 0; r < rounds; r++) {
        len = 0;
        for (int i = 0; i < l; i++) {
            if (len == cap) {
                cap += cap / 4 + 16;
                s = realloc(s, cap);
                if (!s) return 1;
            }
            s[len++] = (char)(65 + (i * 7 + r) % 26);
        }
        total += (long)len;
        for (int k = 1; k <= l - 9; k += 7) {
            memcpy(t, s + k - 1, 10);
            total += (unsigned char)t[0] + (unsigned char)t[9];
        }
    }
    printf("string_build total=%ld sample=%.8s\n", total, s + 999);
    free(s);
    return 0;
}
