#include "publish/child.hpp"
#include "publish/publish.hpp"

namespace publish {

namespace {

PKGRELAY_TEXT subprocess{"subprocess"};
PKGRELAY_TEXT sys{"sys"};
PKGRELAY_TEXT run{"run"};
PKGRELAY_TEXT executable{"executable"};
PKGRELAY_TEXT prefix{"prefix"};
PKGRELAY_TEXT base_prefix{"base_prefix"};
PKGRELAY_NAME check{"check"};

PKGRELAY_TEXT dash_m{"-m"};
PKGRELAY_TEXT pip{"pip"};
PKGRELAY_TEXT install{"install"};
PKGRELAY_TEXT user{"--user"};
PKGRELAY_TEXT upgrade{"--upgrade"};
PKGRELAY_TEXT twine{"twine"};

PKGRELAY_TEXT installing{"Installing/upgrading twine..."};
PKGRELAY_TEXT installed{"Twine installed/upgraded successfully"};
PKGRELAY_TEXT install_failed{"Failed to install twine with return code "};

}  // namespace

host::Ref install_twine(host::Frame& frame) {
    using namespace host;
    try {
        log(Level::info, installing);
        Ref subprocess_run = global(subprocess).attr(run);
        Ref command = list({global(sys).attr(executable), dash_m, pip, install});
        // pip refuses --user inside a virtual environment, whose own
        // site-packages is where twine belongs there.
        if (equals(global(sys).attr(prefix), global(sys).attr(base_prefix))) append(command, user);
        append(command, upgrade);
        append(command, twine);
        subprocess_run.call({command}, {{check, Py_True}});
        log(Level::info, installed);
    } catch (const Raised& failure) {
        report_failed_child(frame, failure, install_failed);
    }
    return none();
}

}  // namespace publish
