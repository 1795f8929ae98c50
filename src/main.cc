// Process entry: runs the exporter and turns its result into the exit status.
#include "server/entry.h"

int main(int argc, char** argv) { return server::Main(argc, argv); }
