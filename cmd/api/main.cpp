// Entry point of the api server.
#include "server/run.h"

int main() { kestrova::server::run(kestrova::config::Edition::Current); }
