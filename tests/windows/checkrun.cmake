# One whole run of kestrel.exe under Wine, checked line by line.
#   cmake -DPROGRAM=kestrel.exe -DEMULATOR=scripts/wine -DRUNTIME=cpu|ogl|dx9|dx9-no-d3dx
#         -P checkrun.cmake
# Windows programs end their lines with "\r\n": so must every line here.
cmake_minimum_required(VERSION 3.25)
set(env VXR_RUNTIME=${RUNTIME})
if(RUNTIME STREQUAL "dx9-no-d3dx")
  # Wine's way of making d3dx9_43.dll missing.
  set(env VXR_RUNTIME=dx9 WINEDLLOVERRIDES=d3dx9_43=)
endif()
# Through files: execute_process drops the \r of \r\n from what it captures
# (and file(READ) from what it reads as text: the line ends are counted in
# the file's bytes).
set(out_file ${CMAKE_CURRENT_BINARY_DIR}/kestrel-${RUNTIME}.out)
set(err_file ${CMAKE_CURRENT_BINARY_DIR}/kestrel-${RUNTIME}.err)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VXR_LOG_LEVEL ${env} ${EMULATOR} ${PROGRAM}
  RESULT_VARIABLE status OUTPUT_FILE ${out_file} ERROR_FILE ${err_file})
file(READ ${out_file} out)
file(READ ${err_file} err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}\n${out}\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "standard error is not empty:\n${err}")
endif()

set(labels
  "download  (float : 512x 512)" "download  (float4: 512x 512)"
  "download  (float :1024x1024)" "download  (float4:1024x1024)"
  "readback  (float : 512x 512)" "readback  (float4: 512x 512)"
  "readback  (float :1024x1024)" "readback  (float4:1024x1024)"
  "opb_copy  (float : 512x 512)" "opb_copy  (float4: 512x 512)"
  "opb_copy  (float :1024x1024)" "opb_copy  (float4:1024x1024)"
  "dor_copy  (float : 512x 512)" "dor_copy  (float4: 512x 512)"
  "dor_16ops (float : 512x 512)" "dor_16ops (float4: 512x 512)"
  "do__1ops  (float : 512x 512)" "do__1ops  (float4: 512x 512)"
  "do__16ops (float : 512x 512)" "do__16ops (float4: 512x 512)"
  "do__64ops (float : 512x 512)" "do__64ops (float4: 512x 512)"
  "op__1ops  (float :1024x1024)" "op__1ops  (float4:1024x1024)"
  "op__16ops (float :1024x1024)" "op__16ops (float4:1024x1024)"
  "op__64ops (float :1024x1024)" "op__64ops (float4:1024x1024)")

# Every line ends with \r\n: 30 of them (the banner's two and 28 results).
file(READ ${out_file} hex HEX)
string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
set(feeds 0)
set(windows_ends 0)
set(previous "")
foreach(byte IN LISTS bytes)
  if(byte STREQUAL "0a")
    math(EXPR feeds "${feeds} + 1")
    if(previous STREQUAL "0d")
      math(EXPR windows_ends "${windows_ends} + 1")
    endif()
  endif()
  set(previous "${byte}")
endforeach()
if(NOT feeds EQUAL 30 OR NOT windows_ends EQUAL 30)
  message(FATAL_ERROR "${feeds} line ends, ${windows_ends} of them \\r\\n (30 expected):\n${out}")
endif()

set(banner "Kestrel by Quillon ver.0.01 2006/05/01\n\n")
string(LENGTH "${banner}" banner_length)
string(SUBSTRING "${out}" 0 ${banner_length} head)
if(NOT head STREQUAL banner)
  message(FATAL_ERROR "no banner:\n${out}")
endif()
string(SUBSTRING "${out}" ${banner_length} -1 body)
# Lists split at ';': the labels and figures hold none.
string(REPLACE "\n" ";" lines "${body}")
list(POP_BACK lines last)
if(NOT last STREQUAL "")
  message(FATAL_ERROR "the output does not end with a line end:\n${out}")
endif()
list(LENGTH lines count)
if(NOT count EQUAL 28)
  message(FATAL_ERROR "${count} result lines, not 28:\n${out}")
endif()
set(number "[0-9]+\\.[0-9][0-9][0-9]")
foreach(line label IN ZIP_LISTS lines labels)
  string(REGEX MATCH
    "^(.*) : ${number}(GiB/sec|BogoGFLOPS) \\([0-9]+\\.[0-9][0-9](MiB|Mop) x 1024 in ${number}sec\\)$"
    matched "${line}")
  if(NOT matched OR NOT CMAKE_MATCH_1 STREQUAL label)
    message(FATAL_ERROR "line \"${line}\" is not the line of \"${label}\"")
  endif()
endforeach()
message(STATUS "${RUNTIME}: 28 checked lines")
