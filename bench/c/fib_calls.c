/* fib_calls: doubly recursive Fibonacci, fib(36) (small: fib(20)). */
#include <stdio.h>

/* Kept out of line and unfolded, as a call per call. */
__attribute__((noinline, noclone)) static int fib(int n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

int main(int argc, char** argv) {
    int n = argc > 1 ? 20 : 36;
    printf("fib_calls n=%d fib=%d\n", n, fib(n));
    return 0;
}
