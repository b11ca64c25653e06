namespace Tobrelio
{
    /// <summary>Asks the platform's loader about a library that this process has loaded.</summary>
    internal interface IModuleLookup
    {
        /// <summary>
        /// The full path of the loaded library that a DllImport of
        /// <paramref name="libraryName"/> reached and that has the function
        /// <paramref name="export"/>; DllNotFoundException when none is loaded.
        /// </summary>
        string PathOf(string libraryName, string export);

        /// <summary>Whether the loaded library at <paramref name="path"/> has the function <paramref name="export"/>.</summary>
        bool Exports(string path, string export);
    }
}
