using System;
using System.Threading;

namespace Tobrelio
{
    /// <summary>
    /// Keeps the calls into the library to the rules of tobrelio.h: Open
    /// overlaps no other call, while line operations and Close for different
    /// boards may run at the same time. (Calls for one board are kept apart by
    /// that board's own lock.) The finalizer thread closes forgotten boards, so
    /// a program cannot keep to these rules by itself; the binding does.
    /// </summary>
    internal static class CallGate
    {
        private static readonly ReaderWriterLockSlim Gate = new ReaderWriterLockSlim(LockRecursionPolicy.NoRecursion);

        internal static BoardStatus Open(short number)
        {
            Gate.EnterWriteLock();
            try
            {
                return (BoardStatus)NativeMethods.Tobrel_Device_Open(number);
            }
            finally
            {
                Gate.ExitWriteLock();
            }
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
    }
}
