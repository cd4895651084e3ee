/* sieve: Eratosthenes over one array of 10^6 flags, 20 times (small: N = 100, R = 2). */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    int small = argc > 1;
    int n = small ? 100 : 1000000, reps = small ? 2 : 20;
    int* flag = calloc((size_t)n + 1, sizeof *flag);
    if (!flag) return 1;
    long count = 0, total = 0;
    for (int rep = 0; rep < reps; rep++) {
        for (int i = 2; i <= n; i++) flag[i] = 1;
        for (int i = 2; i * i <= n; i++)
            if (flag[i] == 1)
                for (int j = i * i; j <= n; j += i) flag[j] = 0;
        count = 0;
        for (int k = 2; k <= n; k++) count += flag[k];
        total += count;
    }
    printf("sieve primes=%ld total=%ld\n", count, total);
    free(flag);
    return 0;
}
