#include "publish/publish.hpp"

namespace publish {

namespace {

using host::Text;

Text subprocess{"subprocess"};
Text sys{"sys"};
Text run{"run"};
Text CalledProcessError{"CalledProcessError"};
Text executable{"executable"};
Text prefix{"prefix"};
Text base_prefix{"base_prefix"};
Text check{"check"};
Text returncode{"returncode"};

Text dash_m{"-m"};
Text pip{"pip"};
Text install{"install"};
Text user{"--user"};
Text upgrade{"--upgrade"};
Text twine{"twine"};

Text installing{"Installing/upgrading twine..."};
Text installed{"Twine installed/upgraded successfully"};
Text install_failed{"Failed to install twine with return code "};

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
        Handler e(frame, failure);
        if (!e.is(global(subprocess).attr(CalledProcessError))) e.pass_on();
        log(Level::error, concat(install_failed, e.exception().attr(returncode)));
        e.reraise();
    }
    return none();
}

}  // namespace publish
