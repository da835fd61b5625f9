/*
 * Hands the command line to cmdline::run and returns its status.
 */
#include "app/main.h"

int main(int argc, char** argv)
{
    return cmdline::run(argc, argv);
}
