// A stand-in for an outside program the core only looks for (whisper-cli
// beside the self-check): the Windows tests put it where the program is
// sought; it is found and ends at once.
int main() { return 0; }
