#include "desktop/ClientUsage.h"
#include "desktop/LORKClnt.h"

int main(int argc, char** argv) {
  if (lork::PrintUsageIfAsked(argc, argv)) return 0;
  return lork::LORKClntMain(argc, argv);
}
