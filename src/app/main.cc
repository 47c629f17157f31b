/*
 * Hands the arguments to RunPatcherApp and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return kestoval::RunPatcherApp(argc, argv); }
