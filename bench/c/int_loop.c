/* int_loop: nested integer loops, s = (s + i*j) mod 1000003 (small: N = 100). */
#include <stdio.h>

int main(int argc, char** argv) {
    int n = argc > 1 ? 100 : 10000;
    int s = 0;
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++) s = (s + i * j) % 1000003;
    printf("int_loop sum=%d\n", s);
    return 0;
}
