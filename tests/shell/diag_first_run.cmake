# tarvix-diag --dir EMPTY types: twelve names on stdout, exit 0, and EMPTY/tarvix.cfg holding
# exactly the seven first-run lines (CR LF).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${DIAG} --dir ${WORK} types
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit ${rc}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]+\n" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 12 OR NOT out MATCHES "^0\tМикас М1.5.4, Автрон-СО - ГАЗ\n" OR
   NOT out MATCHES "\n11\tМикас 7.1, Микас 7.2 - ГАЗ,УАЗ\n$")
    message(FATAL_ERROR "unexpected list:\n${out}")
endif()
file(READ ${WORK}/tarvix.cfg cfg HEX)
string(CONCAT expected
    "CURGROUP 00 00 00 00\r\n" "CURSET 00 00 00 00\r\n" "ECUType 03 00 00 00\r\n"
    "ScreenTime 00 44 95 08\r\n" "COMPORT 02 00 00 00\r\n" "NOTEBOOK 00 00 00 00\r\n"
    "SHOWMINMAX 01 00 00 00\r\n")
file(WRITE ${WORK}/expected.cfg "${expected}")
file(READ ${WORK}/expected.cfg want HEX)
if(NOT cfg STREQUAL want)
    message(FATAL_ERROR "tarvix.cfg differs:\n${cfg}\nwanted\n${want}")
endif()
# A second run finds every key and changes nothing.
execute_process(COMMAND ${DIAG} --dir ${WORK} types RESULT_VARIABLE rc OUTPUT_QUIET)
file(READ ${WORK}/tarvix.cfg again HEX)
if(NOT rc EQUAL 0 OR NOT again STREQUAL want)
    message(FATAL_ERROR "second run changed tarvix.cfg or failed (${rc})")
endif()

# What a new user tries first: --help is the usage on stdout and success; a COM number
# outside 1..4 is a usage error; a missing program directory is refused, not made; a port
# device that does not open is named in the error, once.
execute_process(COMMAND ${DIAG} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: tarvix-diag" OR NOT out MATCHES "after 20 frames")
    message(FATAL_ERROR "--help: exit ${rc}\n${out}${err}")
endif()
foreach(port COM0 COM5)
    execute_process(COMMAND ${DIAG} --dir ${WORK} --port ${port} types
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "COM1..COM4")
        message(FATAL_ERROR "--port ${port}: exit ${rc}\n${err}")
    endif()
endforeach()
execute_process(COMMAND ${DIAG} --dir ${WORK}/no/such types
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "no such folder" OR EXISTS ${WORK}/no)
    message(FATAL_ERROR "--dir of a missing folder: exit ${rc}\n${err}")
endif()
execute_process(COMMAND ${DIAG} --dir ${WORK} --port ${WORK}/ttyNOPE --ecu 2 connect
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
string(REGEX MATCHALL "Не могу открыть порт" opens "${err}")
list(LENGTH opens times)
if(NOT rc EQUAL 1 OR NOT err MATCHES "порт ${WORK}/ttyNOPE" OR NOT times EQUAL 1)
    message(FATAL_ERROR "port error: exit ${rc}, ${times} times\n${err}")
endif()
