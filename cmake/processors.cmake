# Reads cmake/processors.txt, the list of the Linux processors that the
# program is built, tested and packed for.
include_guard(GLOBAL)

# Sets fibonacci_processor_COLUMN, for each column of cmake/processors.txt,
# to what the line whose `column` is `value` holds there (`-` where it holds
# none; `qemu`, the rest of the line, a list: the program, its options);
# to nothing where no line is.
function(fibonacci_processor column value)
  set(columns debian triplet processor rpm static since preset elf)
  foreach(name IN LISTS columns ITEMS qemu)
    set(fibonacci_processor_${name} "" PARENT_SCOPE)
  endforeach()
  list(FIND columns ${column} index)
  if(index LESS 0)
    message(FATAL_ERROR "cmake/processors.txt has no column ${column}")
  endif()
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/processors.txt lines REGEX "^[^#]")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    list(GET words ${index} found)
    if(found STREQUAL value)
      foreach(name IN LISTS columns)
        list(POP_FRONT words word)
        set(fibonacci_processor_${name} ${word} PARENT_SCOPE)
      endforeach()
      set(fibonacci_processor_qemu ${words} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
