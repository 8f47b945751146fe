/* A tiny loadable module for the tests of module loading. */
int harvoxTestAnswer(void)
{
    return 42;
}
