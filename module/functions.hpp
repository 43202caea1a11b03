// The module's four functions.
#pragma once

#include "host/host.hpp"

namespace module {

// Binds parse_args, install_twine, upload_to_pypi and main, in this order,
// as function objects in the module namespace.
void bind_functions(host::Where where = host::Where::current());

}  // namespace module
