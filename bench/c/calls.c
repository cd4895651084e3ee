/* calls: three routines per iteration with number and string parameters, kept
   out of line (small: N = 1000). */
#include <stdio.h>
#include <string.h>

__attribute__((noinline)) static int add4(int a, int b, int c, int d) { return a + b * c - d; }
__attribute__((noinline)) static int span(const char* s, int k) { return (int)strlen(s) + k; }
__attribute__((noinline)) static void bump(int* n, const char* const* s) { *n += (int)strlen(*s); }

int main(int argc, char** argv) {
    int n = argc > 1 ? 1000 : 5000000;
    const char* volatile sv = "abcdefgh";
    const char* s = sv;
    int total = 0, count = 0;
    for (int i = 1; i <= n; i++) {
        total = (total + add4(i, 3, 5, 7)) % 1000003;
        total = (total + span(s, i % 5)) % 1000003;
        bump(&count, &s);
    }
    printf("calls total=%d count=%d\n", total, count);
    return 0;
}
