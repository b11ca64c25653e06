// Says what LoadedLibrary makes of the library that "tobrelio" reaches: the
// tests run it with a dllmap to the simulated library and to one that has
// only the functions of tobrelio.h.
internal static class WhichLibrary
{
    private static void Main()
    {
        System.Console.WriteLine("simulated " + Tobrelio.LoadedLibrary.IsSimulated + " " + Tobrelio.LoadedLibrary.Path);
    }
}
