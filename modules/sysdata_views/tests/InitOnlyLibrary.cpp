// A service library with nothing but Init: its clients find no other entry point.
extern "C" short Init() { return 1; }
