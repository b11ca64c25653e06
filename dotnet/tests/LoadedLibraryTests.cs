using System;
using System.IO;
using NUnit.Framework;

namespace Tobrelio.Tests
{
    /// <summary>
    /// LoadedLibrary under Mono, where the dllmap in Tobrelio.Net.dll.config
    /// points "tobrelio" at the simulated library named by TOBRELIO_SIM_LIBRARY.
    /// </summary>
    [TestFixture]
    public class LoadedLibraryTests
    {
        private static string SimulatedLibrary()
        {
            string path = Environment.GetEnvironmentVariable("TOBRELIO_SIM_LIBRARY");
            if (string.IsNullOrEmpty(path))
            {
                throw new InvalidOperationException("TOBRELIO_SIM_LIBRARY must name libtobrelio-sim.so");
            }
            return Path.GetFullPath(path);
        }

        [Test]
        public void TheSimulatedLibraryIsTheLoadedOne()
        {
            Assert.AreEqual(SimulatedLibrary(), LoadedLibrary.Path);
            Assert.IsTrue(LoadedLibrary.IsSimulated);
            Assert.IsNull(LoadedLibrary.FileVersion, "a Linux shared object has no version resource");
        }

        // malloc is reached through the library's dependencies, but is no function of its own.
        [TestCase("Tobrel_Device_Open", true)]
        [TestCase("TobrelSim_AddBoard", true)]
        [TestCase("TobrelSim_Missing", false)]
        [TestCase("malloc", false)]
        public void ExportsAreTheLoadedFilesOwn(string export, bool expected)
        {
            Assert.AreEqual(expected, LoadedLibrary.Lookup.Exports(SimulatedLibrary(), export));
        }

        [Test]
        public void AFileThatIsNotLoadedExportsNothing()
        {
            string copy = Path.Combine(Path.GetTempPath(), "tobrelio-not-loaded-" + Guid.NewGuid().ToString("N") + ".so");
            File.Copy(SimulatedLibrary(), copy);
            try
            {
                Assert.IsFalse(LoadedLibrary.Lookup.Exports(copy, "TobrelSim_AddBoard"));
                Assert.AreEqual(SimulatedLibrary(), LoadedLibrary.Path, "asking loaded the copy");
            }
            finally
            {
                File.Delete(copy);
            }
        }

        [Test]
        public void NoLoadedLibraryHasAnUnknownFunction()
        {
            Assert.Throws<DllNotFoundException>(() => LoadedLibrary.Lookup.PathOf("tobrelio", "Tobrel_NoSuchFunction"));
        }
    }
}
