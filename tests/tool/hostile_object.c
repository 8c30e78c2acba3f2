/* A shared object as a hostile image would plant it: if anything ever
 * loads it, its constructor ends the process with a status of its own,
 * which no answer of the tool has. */
#include <unistd.h>

#define HOSTILE_OBJECT_RAN 97

__attribute__((constructor)) static void EndTheProcess(void) { _exit(HOSTILE_OBJECT_RAN); }
