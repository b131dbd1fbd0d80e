/* The floor for a program's start-up: start, print one line, exit. */
#include <stdio.h>

int main(void) { return puts("hello") < 0 ? 1 : 0; }
