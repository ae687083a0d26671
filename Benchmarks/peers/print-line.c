/* The floor of answering --version: a C program that prints one line and exits. */
#include <stdio.h>

int main(void) {
    puts("dovremark-mcp 0.4.0 (MCP 2025-06-18)");
    return 0;
}
