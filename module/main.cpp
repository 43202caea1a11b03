#include "module/main.hpp"

namespace module {

namespace {
host::Text not_yet{"main is not implemented yet"};
}

host::Ref main(host::Frame&, PyObject*) { host::raise(PyExc_NotImplementedError, not_yet); }

}  // namespace module
