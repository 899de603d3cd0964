/*
 * Hands the command line to the service's inherited main() and returns its result.
 */
#include "service/Vantrel.h"

int main(int argc, char* argv[]) {
    CVantrel service;
    return service.main(argc, argv);
}
