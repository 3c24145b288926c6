#pragma once
// Everything of the domain model in one include.
#include "domain/distance.h"
#include "domain/filters.h"
#include "domain/paging.h"
#include "domain/records.h"
