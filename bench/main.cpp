// Kestrel: timed stream transfers and kernel runs.
#include "bench/kestrelmain.h"

int main(int argc, char** argv) { return kestrel::kestrelMain(argc, argv, kestrel::benchTests()); }
