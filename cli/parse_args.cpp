#include "cli/cli.hpp"

namespace cli {

namespace {
host::Text not_yet{"parse_args is not implemented yet"};
}

host::Ref parse_args(PyObject*) { host::raise(PyExc_NotImplementedError, not_yet); }

}  // namespace cli
