/*
 * Hands over to ravik::RunApplication, whose result becomes the exit status.
 */
#include "startup.h"

int main(int argc, char* argv[]) { return ravik::RunApplication(argc, argv); }
