// QPX start-up.
#include "qpx/codec.h"

int main(int, char**) { return 0; }
