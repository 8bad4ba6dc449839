/* SPDX-License-Identifier: MIT */
/* The floor for start-up cost: a static C program that reads its input once
   and writes one line, with nothing else in the process. */
#include <unistd.h>
int main(void)
{
    char buf[64];
    if (read(0, buf, sizeof buf) < 0) {
        return 1;
    }
    static const char line[] = "7\n";
    return write(1, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
