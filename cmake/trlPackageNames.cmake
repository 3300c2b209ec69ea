# The Debian package of each install component; its documentation goes to
# share/doc/<package> in every install, as Debian wants it in the packages.
include_guard(GLOBAL)
set(TRL_PACKAGE_runtime libtrl1)
set(TRL_PACKAGE_development libtrl-dev)
set(TRL_PACKAGE_tools trl-tools)
