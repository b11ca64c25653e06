# Authenticode signatures of the shipped PE files (and the MSI), made by osslsigncode.
#
# The signer is chosen when the tree is configured:
#   TOBRELIO_SIGN_PKCS12 and TOBRELIO_SIGN_PASSWORD_FILE (cache variables, taken from the
#   environment variables of the same names on the first configure): a certificate and its key in
#   a PKCS#12 file, and a file whose first line is its password; the password never appears on a
#   command line.
#   Otherwise a test certificate that the build makes once, in TOBRELIO_TEST_CERTIFICATE_DIR
#   (shared by the win64 and win32 trees, so that every file carries the same one). Nobody trusts it:
#   it shows that signing works and that a signature covers the file, nothing more.
#
# TOBRELIO_SIGNER_CERTIFICATE is the certificate (with its chain, when the PKCS#12 file holds one)
# that the signature tests verify against.
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
find_program(OPENSSL openssl REQUIRED)

set(TOBRELIO_SIGN_PKCS12 "$ENV{TOBRELIO_SIGN_PKCS12}" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key; empty: a test certificate")
set(TOBRELIO_SIGN_PASSWORD_FILE "$ENV{TOBRELIO_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "file whose first line is the password of TOBRELIO_SIGN_PKCS12")
get_filename_component(_test_certificate_dir "${CMAKE_BINARY_DIR}/../test-certificate" ABSOLUTE)
set(TOBRELIO_TEST_CERTIFICATE_DIR "${_test_certificate_dir}" CACHE PATH
    "where the build makes its test code-signing certificate when no PKCS#12 file is given")

set(TOBRELIO_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${TOBRELIO_SIGNING_DIR})
if(TOBRELIO_SIGN_PKCS12)
  if(NOT TOBRELIO_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "TOBRELIO_SIGN_PKCS12 is set: TOBRELIO_SIGN_PASSWORD_FILE must name its password file")
  endif()
  set(TOBRELIO_SIGNER_CERTIFICATE ${TOBRELIO_SIGNING_DIR}/signer.pem)
  execute_process(
    COMMAND ${OPENSSL} pkcs12 -in ${TOBRELIO_SIGN_PKCS12} -passin file:${TOBRELIO_SIGN_PASSWORD_FILE}
            -nokeys -out ${TOBRELIO_SIGNER_CERTIFICATE}
    RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "cannot read the certificate of ${TOBRELIO_SIGN_PKCS12}: ${_error}")
  endif()
  set(TOBRELIO_SIGNER_OPTIONS -pkcs12 ${TOBRELIO_SIGN_PKCS12} -readpass ${TOBRELIO_SIGN_PASSWORD_FILE})
  message(STATUS "Signing with ${TOBRELIO_SIGN_PKCS12}")
else()
  set(TOBRELIO_SIGNER_CERTIFICATE ${TOBRELIO_TEST_CERTIFICATE_DIR}/test-signing.pem)
  set(_key ${TOBRELIO_TEST_CERTIFICATE_DIR}/test-signing.key)
  file(MAKE_DIRECTORY ${TOBRELIO_TEST_CERTIFICATE_DIR})
  # Both trees may be configured at once: one makes the pair, the other waits and takes it.
  file(LOCK ${TOBRELIO_TEST_CERTIFICATE_DIR} DIRECTORY GUARD FILE TIMEOUT 120)
  if(NOT EXISTS ${TOBRELIO_SIGNER_CERTIFICATE} OR NOT EXISTS ${_key})
    execute_process(
      COMMAND ${OPENSSL} req -x509 -newkey rsa:3072 -sha256 -days 3650 -nodes
              -subj "/O=tobrelio developers/CN=tobrelio test signing, not trusted"
              -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning"
              -keyout ${_key}.new -out ${TOBRELIO_SIGNER_CERTIFICATE}.new
      RESULT_VARIABLE _status ERROR_VARIABLE _error)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "cannot make the test signing certificate: ${_error}")
    endif()
    file(RENAME ${_key}.new ${_key})
    file(RENAME ${TOBRELIO_SIGNER_CERTIFICATE}.new ${TOBRELIO_SIGNER_CERTIFICATE})
  endif()
  file(LOCK ${TOBRELIO_TEST_CERTIFICATE_DIR} DIRECTORY RELEASE)
  set(TOBRELIO_SIGNER_OPTIONS -certs ${TOBRELIO_SIGNER_CERTIFICATE} -key ${_key})
  message(STATUS "Signing with the test certificate ${TOBRELIO_SIGNER_CERTIFICATE}")
endif()

# For scripts/build.sh, which shows the signatures.
set(TOBRELIO_SIGNER_CERTIFICATE ${TOBRELIO_SIGNER_CERTIFICATE} CACHE INTERNAL "the certificate that signs")
set(TOBRELIO_SIGN ${PROJECT_SOURCE_DIR}/scripts/sign.sh)

# tobrelio_sign(TARGET [PE_CHECK_ARGS...]): the target's file is signed as soon as it is linked, its
# unsigned form kept in signing/unsigned/TARGET/ for the tests; two tests follow it: the signature verifies
# against the signer's certificate, and exports, imports and version resource read as they did
# before signing.
function(tobrelio_sign target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${TOBRELIO_SIGN} $<TARGET_FILE:${target}> ${TOBRELIO_SIGNING_DIR}/unsigned/${target}
            ${TOBRELIO_SIGNER_OPTIONS}
    VERBATIM)
  tobrelio_add_signature_tests(${target} $<TARGET_FILE:${target}>
                               ${TOBRELIO_SIGNING_DIR}/unsigned/${target}/$<TARGET_FILE_NAME:${target}>)
endfunction()

# tobrelio_add_signature_tests(NAME SIGNED [UNSIGNED]): the tests of one signed file; without
# UNSIGNED (an MSI), only the signature's.
function(tobrelio_add_signature_tests name signed)
  add_test(NAME ${name}_signature COMMAND ${OSSLSIGNCODE} verify -in ${signed} -CAfile ${TOBRELIO_SIGNER_CERTIFICATE})
  set_tests_properties(${name}_signature PROPERTIES
    FAIL_REGULAR_EXPRESSION "MISMATCH|Signature verification: failed|No signature found")
  if(ARGC GREATER 2)
    add_test(NAME ${name}_signing_changed_nothing_else
             COMMAND ${TOBRELIO_PE_CHECK} ${signed} --signed --same-as ${ARGV2})
  endif()
endfunction()
