#pragma once

// quoteIdentifier is declared with the schema it quotes names of (schema/Schema.h), the floor
// below data/; this header keeps the callers that name it here.
#include "schema/Schema.h"
