#include "platform/seam.h"

namespace {

PlatformSeam make_defaults()
{
    return PlatformSeam{default_base_calls(),    default_file_calls(),
                        default_entropy_calls(), default_protect_calls(),
                        default_tty_calls(),     default_library_calls(),
                        default_dir_calls()};
}

} // namespace

const PlatformSeam& plat_defaults()
{
    static const PlatformSeam defaults = make_defaults();
    return defaults;
}

PlatformSeam& plat()
{
    static PlatformSeam live = plat_defaults();
    return live;
}
