// Entry point of api-legacy, the earlier build of the api server: the same
// program with the earlier schema, routes, pool settings and rules.
#include "server/run.h"

int main() { kestrova::server::run(kestrova::config::Edition::Earlier); }
