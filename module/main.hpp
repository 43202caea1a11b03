// The run driver: one publishing run from a command line to an outcome.
#pragma once

#include "host/host.hpp"

namespace module {

// main(argv): argv is None or a list.
host::Ref main(host::Frame& frame, PyObject* argv);

}  // namespace module
