# cmake -DOSSLSIGNCODE=... -DFILE=... -DDESCRIPTION=... -DCERT=... -DCERT_SHA256=...
#       -DKEY=... [-DPASSWORD_FILE=...] [-DTIMESTAMP_URLS=a|b] -P sign_file.cmake
# Signs FILE in place (Authenticode, SHA-256); osslsigncode's chatter is shown only when
# it fails. A failure removes FILE and fails the build step, so that no unsigned file
# is left to pass for a built one and the next build links and signs again.
set(signed "${FILE}.signed")
function(fail message)
    file(REMOVE "${signed}" "${FILE}")
    message(FATAL_ERROR "${message}")
endfunction()

file(SHA256 "${CERT}" sha256)
if(NOT sha256 STREQUAL CERT_SHA256)
    fail("${CERT} changed after the build was configured: run cmake again")
endif()
set(args sign -certs "${CERT}" -key "${KEY}" -h sha256 -n "${DESCRIPTION}")
if(PASSWORD_FILE)
    list(APPEND args -readpass "${PASSWORD_FILE}")
endif()
string(REPLACE "|" ";" urls "${TIMESTAMP_URLS}")
foreach(url IN LISTS urls)
    list(APPEND args -ts "${url}")
endforeach()
# osslsigncode writes a new file and never replaces one.
file(REMOVE "${signed}")
execute_process(COMMAND "${OSSLSIGNCODE}" ${args} -in "${FILE}" -out "${signed}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    fail("Signing ${FILE} failed:\n${out}")
endif()
file(RENAME "${signed}" "${FILE}")
