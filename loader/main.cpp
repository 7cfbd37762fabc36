// main.cpp -- the loader program qvfl.
#include "qvfl.h"

int main(int argc, char **argv)
{
    qvfl_main(argc, argv);
}
