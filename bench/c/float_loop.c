/* float_loop: Mandelbrot escape counts in doubles (small: 24 x 24, STEP 1/8, MAXIT 50). */
#include <stdio.h>

int main(int argc, char** argv) {
    int small = argc > 1;
    int w = small ? 24 : 384, h = w, maxit = small ? 50 : 2000;
    double step = small ? 0.125 : 0.0078125;
    long escaped = 0, total = 0;
    for (int py = 0; py < h; py++) {
        double ci = py * step - 1.5;
        for (int px = 0; px < w; px++) {
            double cr = px * step - 2.0;
            double zr = 0.0, zi = 0.0;
            int n = 0;
            while (n < maxit) {
                double zr2 = zr * zr, zi2 = zi * zi;
                if (zr2 + zi2 > 4.0) {
                    escaped++;
                    break;
                }
                zi = 2.0 * zr * zi + ci;
                zr = zr2 - zi2 + cr;
                n++;
            }
            total += n;
        }
    }
    printf("float_loop escaped=%ld iterations=%ld\n", escaped, total);
    return 0;
}
