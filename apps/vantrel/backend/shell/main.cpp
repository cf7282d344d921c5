#include "run.hpp"

int main(int argc, char** argv) { return vantrel_lib::run(argc, argv); }
