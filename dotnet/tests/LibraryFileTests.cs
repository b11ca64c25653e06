using System;
using NUnit.Framework;

namespace Tobrelio.Tests
{
    /// <summary>
    /// The version that LoadedLibrary.FileVersion gives, read from the version
    /// resources of the two Windows DLLs of the win64 tree (TOBRELIO_DLL and
    /// TOBRELIO_SIM_DLL): the numbers of tobrelio_version.h for both.
    /// </summary>
    [TestFixture]
    public class LibraryFileTests
    {
        [TestCase("TOBRELIO_DLL", TestName = "Version resource: the real tobrelio.dll")]
        [TestCase("TOBRELIO_SIM_DLL", TestName = "Version resource: the simulated tobrelio.dll")]
        public void FileVersionIsTheHeadersVersion(string variable)
        {
            string path = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(path))
            {
                throw new InvalidOperationException(variable + " must name the DLL");
            }
            var numbers = CHeader.Load("tobrelio_version.h").UnsignedDefines("TOBRELIO_VERSION_");
            var expected = new Version((int)numbers["TOBRELIO_VERSION_MAJOR"], (int)numbers["TOBRELIO_VERSION_MINOR"],
                                       (int)numbers["TOBRELIO_VERSION_PATCH"], (int)numbers["TOBRELIO_VERSION_BUILD"]);
            Assert.AreEqual(expected, LoadedLibrary.FileVersionOf(path), path);
        }
    }
}
