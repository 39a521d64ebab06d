#include "desktop/LORKClnt.h"

int main(int argc, char** argv) { return lork::LORKClntMain(argc, argv); }
