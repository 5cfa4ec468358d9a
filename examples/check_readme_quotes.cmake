# Fails unless the README holds the whole of PROGRAM, character for character.
file(READ ${README} readme)
file(READ ${PROGRAM} program)
string(FIND "${readme}" "${program}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not quote ${PROGRAM} as it is; copy the file into the "
                      "README's code block again")
endif()
