/* rnd: the 32-bit generator step, its value summed (small: N = 1000). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
    int n = argc > 1 ? 1000 : 20000000;
    uint32_t seed = 0xFFFF0000u;
    double sum = 0.0;
    long isum = 0;
    for (int i = 0; i < n; i++) {
        seed = seed * 1220703125u + 1u;
        double v = (seed >> 1) / 2147483648.0;
        sum = sum + v;
        isum = (isum + (long)floor(v * 1000)) % 1000003;
    }
    printf("rnd sum=%.6f isum=%ld\n", sum, isum);
    return 0;
}
