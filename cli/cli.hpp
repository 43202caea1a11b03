// The command line of the publisher.
#pragma once

#include "host/host.hpp"

namespace cli {

// parse_args(argv): a new parser with the ten options and the epilog; argv
// (None or a list) defaults to sys.argv[1:], read at the call. Returns the
// parser's argparse.Namespace.
host::Ref parse_args(PyObject* argv);

}  // namespace cli
