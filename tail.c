/*
 * Prints the last six bytes of its own executable and exits with 3 if it cannot read them.
 */
#include <stdio.h>
int main(void) {
    FILE *f = fopen("/proc/self/exe", "rb");
    char b[7] = { 0 };
    if (!f || fseek(f, -6, SEEK_END) || fread(b, 1, 6, f) != 6) return 3;
    printf("%s", b);
    return 0;
}
