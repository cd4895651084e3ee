/* math_funcs: sqrt, sin, log, cos and exp in a loop (small: N = 10000). */
#include <math.h>
#include <stdio.h>

int main(int argc, char** argv) {
    int n = argc > 1 ? 10000 : 8000000;
    double s = 0.0;
    for (int i = 1; i <= n; i++) {
        double x = i / 1000.0;
        s = s + sqrt(x) * sin(x) + log(x) * cos(x) + exp(-x / 1000);
    }
    printf("math_funcs sum=%.6f\n", s);
    return 0;
}
