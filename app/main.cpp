// `lightshow`: the program's entry, lightshow_main (lightshow_main.cpp) with its arguments.
#include "commands.hpp"

int main(int argc, char** argv) { return app::lightshow_main(argc, argv); }
