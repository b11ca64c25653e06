using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Web.Script.Serialization;
using NUnit.Framework;
using Tobrelio.Simulation;

namespace Tobrelio.Tests
{
    /// <summary>
    /// Every row of docs/mistakes.json made for real: the exception's type, its
    /// status and the first line of its message; or, for a mistake the
    /// compiler refuses, the diagnostic that a program making it gets.
    /// </summary>
    [TestFixture]
    public class MistakesTests
    {
        private static Dictionary<string, object>[] Rows()
        {
            string table = Environment.GetEnvironmentVariable("TOBRELIO_MISTAKES_TABLE");
            if (string.IsNullOrEmpty(table))
            {
                throw new InvalidOperationException("TOBRELIO_MISTAKES_TABLE must name docs/mistakes.json");
            }
            var root = (Dictionary<string, object>)new JavaScriptSerializer().DeserializeObject(File.ReadAllText(table));
            return ((object[])root["mistakes"]).Cast<Dictionary<string, object>>().ToArray();
        }

        private static IEnumerable RowsMadeAtRunTime()
        {
            foreach (var row in Rows())
            {
                var answer = Answer(row);
                if (!answer.ContainsKey("compile"))
                {
                    yield return new TestCaseData(row).SetName("mistake " + row["id"]);
                }
            }
        }

        private static Dictionary<string, object> Answer(Dictionary<string, object> row)
        {
            return (Dictionary<string, object>)((Dictionary<string, object>)row["answers"])["csharp"];
        }

        [SetUp]
        [TearDown]
        public void NoBoards()
        {
            Simulator.Reset();
        }

        // Board 3 attached, board 9 attached but silent, as the table says.
        private static void Make(string mistake, int number)
        {
            SimBoard three = Simulator.AddBoard(3);
            Simulator.AddBoard(9, SimBoardOptions.Silent);
            if (mistake == "closed" || mistake == "stopped-answering")
            {
                using (var board = new Board(number))
                {
                    if (mistake == "closed")
                    {
                        board.Close();
                    }
                    else
                    {
                        three.Unplug();
                    }
                    board.Read();
                }
            }
            else
            {
                new Board(number).Dispose();
            }
        }

        [TestCaseSource("RowsMadeAtRunTime")]
        public void EachMistakeGetsTheAnswerInTheTable(Dictionary<string, object> row)
        {
            var expected = Answer(row);
            Exception caught = null;
            try
            {
                Make((string)row["id"], (int)row["board"]);
            }
            catch (Exception e)
            {
                caught = e;
            }
            Assert.IsNotNull(caught, "nothing thrown");
            Assert.AreEqual(expected["type"], caught.GetType().FullName);
            Assert.AreEqual(expected["message"], caught.Message.Split('\n')[0].TrimEnd('\r'));
            Assert.AreEqual(row["status"], expected["status"], "the table's own row");
            object status = caught.GetType().GetProperty("Status").GetValue(caught, null);
            Assert.AreEqual(expected["status"], (int)(BoardStatus)status);
            Assert.AreEqual(row["board"], caught.GetType().GetProperty("BoardNumber").GetValue(caught, null));
        }

        [Test]
        public void TheCompilerRefusesAByteOutOfRange()
        {
            var rows = Rows().Where(row => Answer(row).ContainsKey("compile")).ToArray();
            Assert.AreEqual(new[] { "out-of-range" }, rows.Select(row => row["id"]).ToArray());
            string mcs = Environment.GetEnvironmentVariable("TOBRELIO_MCS");
            if (string.IsNullOrEmpty(mcs))
            {
                throw new InvalidOperationException("TOBRELIO_MCS must name Mono's C# compiler");
            }
            string dir = Path.Combine(Path.GetTempPath(), "tobrelio-mistake-" + Process.GetCurrentProcess().Id);
            Directory.CreateDirectory(dir);
            try
            {
                string source = Path.Combine(dir, "Mistake.cs");
                File.WriteAllText(source, "static class Mistake { static void Main() { using (var board = new Tobrelio.Board(3)) { board.Write(256); } } }\n");
                var start = new ProcessStartInfo(mcs, "-nologo -warnaserror+ -out:" + Path.Combine(dir, "Mistake.exe")
                    + " -r:" + typeof(Board).Assembly.Location + " " + source)
                {
                    UseShellExecute = false,
                    RedirectStandardOutput = true,
                    RedirectStandardError = true,
                };
                using (var compiler = Process.Start(start))
                {
                    string output = compiler.StandardOutput.ReadToEnd() + compiler.StandardError.ReadToEnd();
                    Assert.IsTrue(compiler.WaitForExit(60000), "the compiler did not end");
                    Assert.AreNotEqual(0, compiler.ExitCode, output);
                    StringAssert.Contains("error " + Answer(rows[0])["compile"], output);
                }
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }
    }
}
