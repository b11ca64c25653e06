using System;
using System.Collections.Generic;
using System.Threading;
using NUnit.Framework;

namespace Tobrelio.Tests
{
    /// <summary>
    /// Two threads using one Board never overlap in the library. A double of
    /// the library keeps the first call inside until the second thread has
    /// either entered the library as well (counted as an overlap) or stopped
    /// to wait for the board; only then does the first call return.
    /// </summary>
    [TestFixture]
    public class OneBoardAtATimeTests
    {
        private ILibraryCalls library;

        [SetUp]
        public void WatchTheLibrary()
        {
            library = CallGate.Calls;
        }

        [TearDown]
        public void RestoreTheLibrary()
        {
            CallGate.Calls = library;
        }

        private static IEnumerable<TestCaseData> Pairs()
        {
            var operations = new Dictionary<string, Action<Board>>
            {
                { "Write", b => b.Write(0x01) },
                { "Read", b => b.Read() },
                { "SetEdgeDetection", b => b.SetEdgeDetection(0x0F, 0x01) },
                { "EdgeState", b => b.EdgeState() },
            };
            foreach (var operation in operations)
            {
                yield return new TestCaseData(operation.Value, operation.Value).SetName("One board: " + operation.Key + " beside " + operation.Key);
            }
            yield return new TestCaseData(operations["Write"], (Action<Board>)(b => b.Close())).SetName("One board: Close beside Write");
            yield return new TestCaseData(operations["Read"], operations["Write"]).SetName("One board: Write beside Read");
        }

        [TestCaseSource("Pairs")]
        public void CallsOnOneBoardNeverOverlap(Action<Board> first, Action<Board> second)
        {
            var calls = new WatchingCalls();
            CallGate.Calls = calls;
            var board = new Board(3);
            try
            {
                // Once unwatched, so that nothing is left to compile while the second thread runs.
                first(board);
                second(board);
                board = board.IsOpen ? board : new Board(3);
                calls.Count = 0;

                calls.HoldNextCall();
                var firstThread = new Thread(() => first(board));
                firstThread.Start();
                calls.Inside.Wait();
                var secondThread = new Thread(() => second(board));
                secondThread.Start();
                // Without the board's lock the second call reaches the library at once and ends;
                // with it, the thread waits for the board.
                while ((secondThread.ThreadState & (ThreadState.WaitSleepJoin | ThreadState.Stopped)) == 0)
                {
                    Thread.Yield();
                }
                calls.Leave.Set();
                firstThread.Join();
                secondThread.Join();

                Assert.AreEqual(0, calls.Overlaps, "calls on one board overlapped in the library");
                Assert.AreEqual(2, calls.Count, "calls that reached the library");
            }
            finally
            {
                board.Close();
            }
        }

        /// <summary>The library for board 3: every call succeeds, and the calls that overlap are counted.</summary>
        private sealed class WatchingCalls : ILibraryCalls
        {
            internal readonly ManualResetEventSlim Inside = new ManualResetEventSlim();
            internal readonly ManualResetEventSlim Leave = new ManualResetEventSlim();
            internal int Count;
            internal int Overlaps;
            private int running;
            private int hold;

            internal void HoldNextCall()
            {
                Volatile.Write(ref hold, 1);
            }

            public ushort Open(short boardNumber)
            {
                return 0;
            }

            public ushort List(out ushort boards)
            {
                boards = 1 << 3;
                return 0;
            }

            public void Close(short boardNumber)
            {
                Enter();
            }

            public ushort Write(short boardNumber, byte outputs)
            {
                return Enter();
            }

            public ushort Read(short boardNumber, out byte inputs)
            {
                inputs = 0;
                return Enter();
            }

            public ushort EdgeSet(short boardNumber, byte edgeMask, byte edgeParam)
            {
                return Enter();
            }

            public ushort EdgeRead(short boardNumber, out byte edgeState)
            {
                edgeState = 0;
                return Enter();
            }

            private ushort Enter()
            {
                Interlocked.Increment(ref Count);
                if (Interlocked.Increment(ref running) > 1)
                {
                    Interlocked.Increment(ref Overlaps);
                }
                else if (Interlocked.Exchange(ref hold, 0) == 1)
                {
                    Inside.Set();
                    Leave.Wait();
                }
                Interlocked.Decrement(ref running);
                return 0;
            }
        }
    }
}
