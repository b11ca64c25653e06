# NUnit 2.6 under Mono, for the binding's tests in either tree.
find_program(TOBRELIO_NUNIT_CONSOLE nunit-console REQUIRED)
find_program(TOBRELIO_MONO mono REQUIRED)
set(TOBRELIO_NUNIT_FRAMEWORK /usr/lib/cli/nunit.framework-2.6.3/nunit.framework.dll)
if(NOT EXISTS ${TOBRELIO_NUNIT_FRAMEWORK})
  message(FATAL_ERROR "NUnit 2.6 (Debian libnunit-cil-dev) is missing: no ${TOBRELIO_NUNIT_FRAMEWORK}")
endif()
