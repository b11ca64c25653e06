# NUnit 2.6 under Mono, for the binding's tests in either tree.
find_program(TOBRELIO_NUNIT_CONSOLE nunit-console REQUIRED)
find_program(TOBRELIO_MONO mono REQUIRED)
set(TOBRELIO_NUNIT_FRAMEWORK /usr/lib/cli/nunit.framework-2.6.3/nunit.framework.dll)
if(NOT EXISTS ${TOBRELIO_NUNIT_FRAMEWORK})
  message(FATAL_ERROR "NUnit 2.6 (Debian libnunit-cil-dev) is missing: no ${TOBRELIO_NUNIT_FRAMEWORK}")
endif()

# tobrelio_nunit_assembly(COMMENT SOURCES...): the NUnit test assembly
# Tobrelio.Tests.dll in TOBRELIO_NET_BIN, from SOURCES against Tobrelio.Net.dll,
# with the NUnit framework copied beside it.
function(tobrelio_nunit_assembly comment)
  add_custom_command(
    OUTPUT ${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${TOBRELIO_NUNIT_FRAMEWORK} ${TOBRELIO_NET_BIN}/
    COMMAND ${TOBRELIO_MCS} ${TOBRELIO_MCS_FLAGS} -target:library -debug
            -r:System.dll -r:System.Core.dll -r:System.Web.Extensions.dll -r:${TOBRELIO_NET_BIN}/Tobrelio.Net.dll -r:${TOBRELIO_NUNIT_FRAMEWORK}
            -out:${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll ${ARGN}
    DEPENDS ${ARGN} ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
    COMMENT "${comment}"
  )
endfunction()
