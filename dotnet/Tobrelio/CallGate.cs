using System;
using System.Threading;

namespace Tobrelio
{
    /// <summary>
    /// Keeps the calls into the library to the rules of tobrelio.h: Open and
    /// List overlap no other call, while line operations and Close for
    /// different boards may run at the same time. (Calls for one board are kept
    /// apart by that board's own lock.) The finalizer thread closes forgotten
    /// boards, so a program cannot keep to these rules by itself; the binding
    /// does. The simulated library's control calls are exclusive too.
    /// </summary>
    /// <remarks>
    /// The gate also knows which Board object holds each open board number, so
    /// that a reset of the simulated boards, which closes every board in the
    /// library, can mark those objects closed: otherwise a stale object would
    /// later close or drive a board that a newer object opened under the same
    /// number.
    /// </remarks>
    internal static class CallGate
    {
        /// <summary>Where the calls go: the library, or a test's double of it.</summary>
        internal static ILibraryCalls Calls = new NativeLibraryCalls();

        private static readonly ReaderWriterLockSlim Gate = new ReaderWriterLockSlim(LockRecursionPolicy.NoRecursion);

        // Slot n: the Board that holds board n open. Written under the write lock
        // (Open, ForgetAll) or under the read lock by the holder itself (Close),
        // which never races with another holder of the same number.
        private static readonly WeakReference<Board>[] Holders = new WeakReference<Board>[16];

        /// <summary>Runs a call that overlaps no other call into the library.</summary>
        internal static T Exclusive<T>(Func<T> call)
        {
            Gate.EnterWriteLock();
            try
            {
                return call();
            }
            finally
            {
                Gate.ExitWriteLock();
            }
        }

        /// <summary>Opens board <paramref name="number"/> for <paramref name="holder"/>, which holds it on Ok.</summary>
        internal static BoardStatus Open(short number, Board holder)
        {
            return Exclusive(() =>
            {
                var status = (BoardStatus)Calls.Open(number);
                if (status == BoardStatus.Ok)
                {
                    // Tracking resurrection keeps a forgotten Board reachable here until its
                    // finalizer has run, so that ForgetAll can still mark it closed.
                    Holders[number] = new WeakReference<Board>(holder, true);
                    holder.MarkOpen();
                }
                return status;
            });
        }

        /// <summary>Runs one line operation or Close; other boards' calls may run beside it.</summary>
        internal static T Shared<T>(Func<T> call)
        {
            Gate.EnterReadLock();
            try
            {
                return call();
            }
            finally
            {
                Gate.ExitReadLock();
            }
        }

        internal static void Shared(Action call)
        {
            Shared(() =>
            {
                call();
                return 0;
            });
        }

        /// <summary>Board <paramref name="holder"/> has closed its board; called by the holder inside Shared.</summary>
        internal static void Released(short number, Board holder)
        {
            Board current;
            WeakReference<Board> slot = Holders[number];
            if (slot != null && (!slot.TryGetTarget(out current) || ReferenceEquals(current, holder)))
            {
                Holders[number] = null;
            }
        }

        /// <summary>
        /// Marks every Board that holds a board closed, after the library closed
        /// them all. Called inside Exclusive, so no call of theirs is running.
        /// </summary>
        internal static void ForgetAll()
        {
            for (int number = 0; number < Holders.Length; number++)
            {
                Board holder;
                if (Holders[number] != null && Holders[number].TryGetTarget(out holder))
                {
                    holder.MarkClosed();
                }
                Holders[number] = null;
            }
        }
    }
}
