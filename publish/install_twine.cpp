#include "publish/publish.hpp"

namespace publish {

namespace {
host::Text not_yet{"install_twine is not implemented yet"};
}

host::Ref install_twine(host::Frame&) { host::raise(PyExc_NotImplementedError, not_yet); }

}  // namespace publish
