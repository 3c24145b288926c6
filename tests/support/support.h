#pragma once
// Everything the tests use to reach PostgreSQL and the api program.
#include "support/api_fixture.h"
#include "support/api_process.h"
#include "support/http_client.h"
#include "support/pg_cluster.h"
#include "support/raw_socket.h"
#include "support/util.h"
