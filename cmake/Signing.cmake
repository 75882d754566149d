# Authenticode signatures on what we ship: the program and the player library carried
# inside it (docs/code-signing.md). Signed with osslsigncode when a code-signing
# certificate is given; the test presets sign with a throwaway one made here.
#
# brivola_sign_binary(TARGET DESCRIPTION) signs the target's file in place after it is
# linked. Order matters: every step that rewrites the file must come before it (call it
# after the target's other POST_BUILD commands), and a file that is embedded elsewhere
# must be signed before it is copied in.

set(BRIVOLA_SIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate (PEM or DER; intermediate certificates may follow it in a PEM file); empty: nothing is signed")
set(BRIVOLA_SIGN_KEY "" CACHE FILEPATH "Private key of BRIVOLA_SIGN_CERT (PEM or DER)")
set(BRIVOLA_SIGN_KEY_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of an encrypted BRIVOLA_SIGN_KEY")
set(BRIVOLA_SIGN_SIGNER "" CACHE STRING
    "The signer's name: the common name (CN) the certificate must carry; the build and the static checks refuse any other")
set(BRIVOLA_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp servers (a list, tried in turn) that stamp each signature; empty: no time stamp")
set(BRIVOLA_SIGN_CA_FILE "" CACHE FILEPATH
    "Root certificates (PEM) the static checks verify signatures against; empty: the system's")
set(BRIVOLA_SIGN_TEST_CERT "" CACHE PATH
    "Folder of a throwaway signing authority and certificate, made there when missing; signs the build when BRIVOLA_SIGN_CERT is empty (test builds)")

# The name the throwaway certificate carries.
set(BRIVOLA_TEST_SIGNER "Brivola Test Signing")

set(BRIVOLA_SIGNED OFF)

function(brivola_sign_binary target description)
    if(NOT BRIVOLA_SIGNED)
        return()
    endif()
    # The certificate's fingerprint is on the command line so that a new certificate
    # signs again: ninja reruns a link whose command changed.
    string(REPLACE ";" "|" timestamp_urls "${BRIVOLA_SIGN_TIMESTAMP_URL}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -DOSSLSIGNCODE=${BRIVOLA_OSSLSIGNCODE}
            -DFILE=$<TARGET_FILE:${target}>
            -DDESCRIPTION=${description}
            -DCERT=${BRIVOLA_SIGN_CERT_FILE}
            -DCERT_SHA256=${BRIVOLA_SIGN_CERT_SHA256}
            -DKEY=${BRIVOLA_SIGN_KEY_FILE}
            -DPASSWORD_FILE=${BRIVOLA_SIGN_KEY_PASSWORD_FILE}
            -DTIMESTAMP_URLS=${timestamp_urls}
            -P ${PROJECT_SOURCE_DIR}/cmake/sign_file.cmake
        COMMENT "Signing ${target}"
        VERBATIM)
endfunction()

# The common name(s) in a certificate's subject, into OUT (a list).
function(brivola_certificate_names cert out)
    foreach(form PEM DER)
        execute_process(
            COMMAND ${BRIVOLA_OPENSSL} x509 -inform ${form} -in ${cert} -noout -subject
                    -nameopt multiline,utf8,-esc_msb
            RESULT_VARIABLE rc OUTPUT_VARIABLE subject ERROR_QUIET)
        if(rc EQUAL 0)
            break()
        endif()
    endforeach()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Code signing: ${cert} is not a certificate (PEM or DER)")
    endif()
    string(REGEX MATCHALL "commonName *= *[^\n]*" lines "${subject}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^commonName *= *" "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names "${name}")
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(brivola_openssl)
    execute_process(COMMAND ${BRIVOLA_OPENSSL} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Code signing: openssl ${ARGN} failed:\n${out}")
    endif()
endfunction()

# A signing authority and a code-signing certificate it issued, in DIR (ca.pem,
# signer.pem, signer.key), made when missing or within 30 days of expiry. The
# authority's key is thrown away at once: it signs nothing else. Both Windows builds
# of a checkout share the folder, so a lock keeps two configures apart.
function(brivola_make_test_signing_cert dir)
    file(MAKE_DIRECTORY "${dir}")
    file(LOCK "${dir}/.lock" GUARD FUNCTION TIMEOUT 120)
    if(EXISTS "${dir}/ca.pem" AND EXISTS "${dir}/signer.key" AND EXISTS "${dir}/signer.pem")
        execute_process(
            COMMAND ${BRIVOLA_OPENSSL} x509 -in "${dir}/signer.pem" -noout -checkend 2592000
            RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(rc EQUAL 0)
            return()
        endif()
    endif()
    message(STATUS "Code signing: making a throwaway signing certificate in ${dir}")
    set(work "${dir}/new")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    file(WRITE "${work}/signer.ext"
        "basicConstraints = critical, CA:FALSE\n"
        "keyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = codeSigning\n"
        "subjectKeyIdentifier = hash\n"
        "authorityKeyIdentifier = keyid\n")
    brivola_openssl(req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
        -subj "/O=Brivola/CN=Brivola Test Code Signing Authority"
        -addext "basicConstraints = critical, CA:TRUE"
        -addext "keyUsage = critical, keyCertSign, cRLSign"
        -keyout "${work}/ca.key" -out "${work}/ca.pem")
    brivola_openssl(req -new -newkey rsa:2048 -nodes
        -subj "/O=Brivola/CN=${BRIVOLA_TEST_SIGNER}"
        -keyout "${work}/signer.key" -out "${work}/signer.csr")
    string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef serial)
    brivola_openssl(x509 -req -sha256 -days 3650 -in "${work}/signer.csr"
        -CA "${work}/ca.pem" -CAkey "${work}/ca.key" -set_serial 0x${serial}
        -extfile "${work}/signer.ext" -out "${work}/signer.pem")
    file(CHMOD "${work}/signer.key" PERMISSIONS OWNER_READ OWNER_WRITE)
    foreach(name ca.pem signer.key signer.pem)
        file(RENAME "${work}/${name}" "${dir}/${name}")
    endforeach()
    file(REMOVE_RECURSE "${work}")
endfunction()

if(NOT BRIVOLA_WINDOWS)
    return()
endif()

if(BRIVOLA_SIGN_CERT)
    file(REAL_PATH "${BRIVOLA_SIGN_CERT}" BRIVOLA_SIGN_CERT_FILE BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
    file(REAL_PATH "${BRIVOLA_SIGN_KEY}" BRIVOLA_SIGN_KEY_FILE BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
    if(NOT EXISTS "${BRIVOLA_SIGN_CERT_FILE}")
        message(FATAL_ERROR "BRIVOLA_SIGN_CERT: ${BRIVOLA_SIGN_CERT_FILE} does not exist")
    endif()
    if(NOT BRIVOLA_SIGN_KEY OR NOT EXISTS "${BRIVOLA_SIGN_KEY_FILE}")
        message(FATAL_ERROR "BRIVOLA_SIGN_KEY: name the private key of ${BRIVOLA_SIGN_CERT_FILE}")
    endif()
    if(BRIVOLA_SIGN_SIGNER STREQUAL "")
        message(FATAL_ERROR "BRIVOLA_SIGN_SIGNER: name the signer the certificate must carry")
    endif()
    set(BRIVOLA_SIGN_SIGNER_NAME "${BRIVOLA_SIGN_SIGNER}")
    set(BRIVOLA_SIGN_CA "${BRIVOLA_SIGN_CA_FILE}")
elseif(BRIVOLA_SIGN_TEST_CERT)
    find_program(BRIVOLA_OPENSSL openssl REQUIRED)
    brivola_make_test_signing_cert("${BRIVOLA_SIGN_TEST_CERT}")
    set(BRIVOLA_SIGN_CERT_FILE "${BRIVOLA_SIGN_TEST_CERT}/signer.pem")
    set(BRIVOLA_SIGN_KEY_FILE "${BRIVOLA_SIGN_TEST_CERT}/signer.key")
    if(BRIVOLA_SIGN_SIGNER STREQUAL "")
        set(BRIVOLA_SIGN_SIGNER_NAME "${BRIVOLA_TEST_SIGNER}")
    else()
        set(BRIVOLA_SIGN_SIGNER_NAME "${BRIVOLA_SIGN_SIGNER}")
    endif()
    set(BRIVOLA_SIGN_CA "${BRIVOLA_SIGN_TEST_CERT}/ca.pem")
else()
    message(NOTICE "Code signing: off (no BRIVOLA_SIGN_CERT): BrivolaInstaller.exe and its "
                   "player library are built unsigned")
    return()
endif()

find_program(BRIVOLA_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(BRIVOLA_OPENSSL openssl REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BRIVOLA_SIGN_CERT_FILE}")
file(SHA256 "${BRIVOLA_SIGN_CERT_FILE}" BRIVOLA_SIGN_CERT_SHA256)
# The signer name check: a certificate of another name (a wrong file, a test
# certificate in a release) stops the build here rather than reaching users.
brivola_certificate_names("${BRIVOLA_SIGN_CERT_FILE}" names)
if(NOT BRIVOLA_SIGN_SIGNER_NAME IN_LIST names)
    message(FATAL_ERROR "Code signing: ${BRIVOLA_SIGN_CERT_FILE} is issued to \"${names}\", "
                        "not to the signer \"${BRIVOLA_SIGN_SIGNER_NAME}\" (BRIVOLA_SIGN_SIGNER)")
endif()
set(BRIVOLA_SIGNED ON)
message(STATUS "Code signing: on, signer \"${BRIVOLA_SIGN_SIGNER_NAME}\" (${BRIVOLA_SIGN_CERT_FILE})")
