// The program that makes the test programs' precompiled header (ZqTestPch.h,
// see zq_add_tests); it does nothing itself.
int main()
{
    return 0;
}
